/*
 * Passes each KeepAwake call on to the one InhibitHolder it owns, which keeps the GLib types out
 * of the public header.
 */
#include "power/KeepAwake.h"

#include "power/InhibitHolder.h"

struct KeepAwake::Impl
{
    InhibitHolder holder;
};

KeepAwake::KeepAwake() : m_impl(std::make_unique<Impl>()) {}

KeepAwake::~KeepAwake()
{
    Release();
}

void KeepAwake::Take(WindowId windowId, std::function<void(bool)> done)
{
    m_impl->holder.Take(std::move(windowId), std::move(done));
}

void KeepAwake::Release()
{
    m_impl->holder.Release();
}

const char* KeepAwake::Holder() const
{
    return m_impl->holder.Holder();
}
