#pragma once

#include <wx/app.h>

class MyApp : public wxApp
{
public:
    // Deliberately skips wxApp::OnInit: Lumivel takes no command-line arguments at all.
    bool OnInit() override;
};

wxDECLARE_APP(MyApp);
