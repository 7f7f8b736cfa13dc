/*
 * Checks the About box with simulated key presses: F1 and the Help menu each open it once, with
 * the expected text, style and parent, and the main window stays as it was. Open sends the keys
 * inside wxTEST_DIALOG, where ExpectAbout copies what it finds into a Seen and answers the box.
 * ExpectTheAboutBox then compares that record with the expected one. The fixture opens a main
 * window for each test and destroys it afterwards.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/uiaction.h>

#include "GuiTest.h"
#include "tray/taskbar.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

struct Seen
{
    int opened = 0;
    wxString message;
    wxString caption;
    long style = 0;
    wxWindow* parent = nullptr;
};

// Notes what the box would have shown, then answers it with OK.
class ExpectAbout : public wxExpectModal<wxMessageDialog>
{
public:
    explicit ExpectAbout(Seen& seen) : wxExpectModal<wxMessageDialog>(wxID_OK), m_seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        ++m_seen.opened;
        m_seen.message = dialog->GetMessage();
        m_seen.caption = dialog->GetTitle();
        m_seen.style = dialog->GetMessageDialogStyle();
        m_seen.parent = dialog->GetParent();
        // The base class answers with the wxID_OK from the constructor, so the box closes without
        // a click.
        return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
    }

private:
    // A reference, so that the const OnInvoked can still write to it; the Seen must outlive the
    // expectation.
    Seen& m_seen;
};

class AboutBox : public ::testing::Test
{
protected:
    void SetUp() override { frame = ShowMainWindow(); }
    void TearDown() override { EXPECT_TRUE(DestroyAndWait(frame)); }

    // Types the keys to the window and waits for the box.
    Seen Open(const std::function<void(wxUIActionSimulator&)>& keys)
    {
        Seen seen;
        wxTEST_DIALOG(
            {
                wxUIActionSimulator sim;
                keys(sim);
                PumpUntil([&] { return seen.opened > 0; });
                Pump(200); // a second box would come now
            },
            ExpectAbout(seen));
        return seen;
    }

    MyFrame* frame = nullptr;
};

std::vector<std::string> Lines(const wxString& text)
{
    std::vector<std::string> lines;
    // The null escape character turns escaping off. Empty lines stay in the result, and the
    // indexes used by the checks count on that.
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        lines.push_back(line.ToStdString());
    }
    return lines;
}

void ExpectTheAboutBox(const Seen& seen, wxWindow* frame)
{
    EXPECT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.caption, "About Lumivel");
    // The mask keeps only the button bits, so any button besides OK makes this fail.
    EXPECT_EQ(seen.style & (wxOK | wxCANCEL | wxYES_NO | wxHELP), wxOK);
    EXPECT_EQ(seen.style & wxICON_MASK, wxICON_INFORMATION);
    EXPECT_EQ(seen.parent, frame);

    const std::vector<std::string> lines = Lines(seen.message);
    // ASSERT returns from this function on a wrong count, before an index below could run past the
    // end.
    ASSERT_EQ(lines.size(), 10u) << seen.message;
    EXPECT_EQ(lines[0], "Lumivel");
    EXPECT_EQ(lines[1], "By");
    EXPECT_EQ(lines[2], "Corvath");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Version 1.0");
    // The compiler's stamp: a day below 10 is padded with a space, the date before the time.
    const std::regex built(
        "Built (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "( [1-9]|[12][0-9]|3[01]) [0-9]{4} ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");
    EXPECT_TRUE(std::regex_match(lines[5], built)) << lines[5];
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "As long as Lumivel is running (even if only in system tray),");
    EXPECT_EQ(lines[8], "your machine will not automatically shutdown, suspend, or hibernate.");
    EXPECT_EQ(lines[9],
              "Set the timer to automatically have Lumivel close after a predetermined time");
}

TEST_F(AboutBox, F1OpensIt)
{
    ExpectTheAboutBox(Open([](wxUIActionSimulator& sim) { sim.Char(WXK_F1); }), frame);
}

TEST_F(AboutBox, HelpAboutOpensIt)
{
    // Alt+H opens the Help menu with its first entry, About..., selected.
    ExpectTheAboutBox(Open([](wxUIActionSimulator& sim) {
                          sim.Char('h', wxMOD_ALT);
                          // Gives the menu time to open, so that Return reaches its selected
                          // entry.
                          Pump(300);
                          sim.Char(WXK_RETURN);
                      }),
                      frame);
}

TEST_F(AboutBox, ShowingItIsAllItDoes)
{
    wxSpinCtrl* minutes = NthChild<wxSpinCtrl>(frame, 2);
    // A value of 7 in the focused field would show it if the key edited the field or a tick
    // counted down.
    minutes->SetValue(7);
    minutes->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == minutes; }));

    ExpectTheAboutBox(Open([](wxUIActionSimulator& sim) { sim.Char(WXK_F1); }), frame);
    EXPECT_FALSE(MyFrameInspector::Timer(frame).IsRunning());
    // Button 0 enabled and button 1 disabled is the state in which no countdown runs.
    EXPECT_TRUE(NthChild<wxButton>(frame, 0)->IsEnabled());
    EXPECT_FALSE(NthChild<wxButton>(frame, 1)->IsEnabled());
    EXPECT_EQ(minutes->GetValue(), 7);
    EXPECT_EQ(TrayToolTip(), "Lumivel");
    EXPECT_TRUE(OnScreen(frame));
}

} // namespace
