/* Preloaded into xfce4-power-manager under Xvfb, which has no DPMS extension:
 * xfpm 4.18.1 crashes on the first Inhibit when DPMS is missing. These stand in
 * for libXext's DPMS calls and behave like a monitor that accepts everything.
 * Plain types only, so no X headers are needed to build it. */

typedef struct _XDisplay Display;

/* Bool and Status are int in Xlib; CARD16 is unsigned short; BOOL is CARD8. */
#define DPMS_MODE_ON 0

static unsigned short standby_secs = 600;
static unsigned short suspend_secs = 600;
static unsigned short off_secs = 600;
static unsigned char enabled = 1;
static unsigned short level = DPMS_MODE_ON;

int DPMSQueryExtension(Display* dpy, int* event_base, int* error_base)
{
    (void)dpy;
    if (event_base)
        *event_base = 0;
    if (error_base)
        *error_base = 0;
    return 1;
}

int DPMSCapable(Display* dpy)
{
    (void)dpy;
    return 1;
}

int DPMSGetVersion(Display* dpy, int* major, int* minor)
{
    (void)dpy;
    if (major)
        *major = 1;
    if (minor)
        *minor = 1;
    return 1;
}

int DPMSSetTimeouts(Display* dpy, unsigned short standby, unsigned short suspend,
                    unsigned short off)
{
    (void)dpy;
    standby_secs = standby;
    suspend_secs = suspend;
    off_secs = off;
    return 1;
}

int DPMSGetTimeouts(Display* dpy, unsigned short* standby, unsigned short* suspend,
                    unsigned short* off)
{
    (void)dpy;
    if (standby)
        *standby = standby_secs;
    if (suspend)
        *suspend = suspend_secs;
    if (off)
        *off = off_secs;
    return 1;
}

int DPMSEnable(Display* dpy)
{
    (void)dpy;
    enabled = 1;
    return 1;
}

int DPMSDisable(Display* dpy)
{
    (void)dpy;
    enabled = 0;
    return 1;
}

int DPMSForceLevel(Display* dpy, unsigned short new_level)
{
    (void)dpy;
    level = new_level;
    return 1;
}

int DPMSInfo(Display* dpy, unsigned short* power_level, unsigned char* state)
{
    (void)dpy;
    if (power_level)
        *power_level = level;
    if (state)
        *state = enabled;
    return 1;
}
