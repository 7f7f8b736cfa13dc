#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>

namespace {

// Runs the tests inside a live toolkit with an active event loop, so that windows map,
// timers fire and simulated input arrives while a test yields.
class TestApp : public wxApp
{
public:
    bool OnInit() override { return true; }
    int OnRun() override
    {
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        return RUN_ALL_TESTS();
    }
};

// A toolkit assertion is a failed test, not a dialog box waiting for a click.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wx assertion in " << func << ": " << cond << " " << msg;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(FailOnAssert);
    return wxEntry(argc, argv);
}
