/*
 * Checks how the main window closes: it hides at once, waits in wxPendingDelete until idle time,
 * and the lock count falls to zero once it is deleted. The close is asked for by Close, by a
 * hand-made event and by a timer during a message box.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "GuiTest.h"
#include "Logind.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

bool Alive(wxWindow* window)
{
    // Find only compares pointers, so the window may already be deleted.
    return wxTopLevelWindows.Find(window) != nullptr;
}

TEST(Closing, HidesAtOnceDeletesAtIdleAndReleasesTheRequest)
{
    MyFrame* frame = ShowMainWindow();
    ASSERT_TRUE(OwnLockCountBecomes(1));

    EXPECT_TRUE(frame->Close(false));
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(Alive(frame)); // deletion waits for idle time
    EXPECT_TRUE(OwnLockCountBecomes(1));

    EXPECT_TRUE(DestroyAndWait(frame));
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(Closing, ASecondRequestBeforeDeletionChangesNothing)
{
    MyFrame* frame = ShowMainWindow();
    frame->Close(false);
    frame->Close(true);
    // Member alone would also hold if the window were queued twice, hence the count.
    EXPECT_EQ(wxPendingDelete.GetCount(), 1u);
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    Idle();
    EXPECT_FALSE(Alive(frame));
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(Closing, IsNeverVetoed)
{
    MyFrame* frame = ShowMainWindow();
    // Sent by hand so that the veto flag can be read after the handlers ran.
    wxCloseEvent event(wxEVT_CLOSE_WINDOW, frame->GetId());
    event.SetEventObject(frame);
    event.SetCanVeto(true);
    frame->GetEventHandler()->ProcessEvent(event);
    EXPECT_FALSE(event.GetVeto());
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    EXPECT_TRUE(DestroyAndWait(frame));
}

TEST(Closing, EndsAMessageBoxThatIsOpen)
{
    MyFrame* frame = ShowMainWindow();
    // The close arrives while the box's own loop runs, as a signal or the countdown would.
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [frame](wxTimerEvent&) { frame->Close(false); });
    closer.StartOnce(300);
    const int answer = wxMessageBox(wxT("open while closing"), wxT("box"), wxOK, frame);
    // The box has only an OK button, so wxCANCEL shows that the close ended it.
    EXPECT_EQ(answer, wxCANCEL);
    EXPECT_TRUE(DestroyAndWait(frame));
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

} // namespace
