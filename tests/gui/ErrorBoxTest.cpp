#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "GuiTest.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

// Runs on a desktop where no service grants the request.

class ExpectErrorBox : public wxExpectModal<wxMessageDialog>
{
public:
    ExpectErrorBox() : wxExpectModal<wxMessageDialog>(wxID_OK) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), "Error preventing system suspend!");
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & wxICON_ERROR);
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & wxOK);
        return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
    }
};

TEST(WithoutAnyKeepAwakeService, OneErrorBoxAfterTheWindowAppearsThenWorksOn)
{
    MyFrame* frame = nullptr;
    wxTEST_DIALOG(
        {
            frame = ShowMainWindow();
            // The box comes at the first idle time, after the window has been shown.
            Idle();
            // No second box, however often the log is flushed.
            Pump(300);
            Idle();
        },
        ExpectErrorBox());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(DestroyAndWait(frame));
}

} // namespace
