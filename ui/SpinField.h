#pragma once

class wxSpinCtrl;
class wxWindow;

// Makes the countdown's fields: spin controls from 0 to a maximum whose arrows wrap at the
// ends, in which a number typed beyond the range counts as the nearer end, however many digits
// it has.
class SpinField
{
public:
    static wxSpinCtrl* Create(wxWindow* parent, int max);
};
