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

bool KeepAwake::Take(void* nativeWindow)
{
    return m_impl->holder.Take(nativeWindow);
}

void KeepAwake::Release()
{
    m_impl->holder.Release();
}

const char* KeepAwake::Holder() const
{
    return m_impl->holder.Holder();
}
