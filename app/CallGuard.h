#pragma once

#include <memory>

// Some calls are never cancelled: a D-Bus request the service may have granted already, or a
// bus look-up, whose cancelling fails every later look-up of the shared connection. Their
// answers come whenever they come, perhaps after the asker has gone or moved on. Each such call
// carries a ticket from its asker's guard, and Revoke() leaves every ticket issued so far empty.
template <typename Owner> class CallGuard
{
public:
    explicit CallGuard(Owner* owner) : m_owner(owner), m_live(std::make_shared<char>()) {}
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    // The user data for one call; its callback redeems it exactly once.
    void* Issue(int tag = 0) const { return new Ticket{m_live, m_owner, tag}; }

    // Answers to the calls made so far will find no owner.
    void Revoke() { m_live = std::make_shared<char>(); }

    // In the call's callback: the owner if it still wants the answer, else null; tag as issued.
    static Owner* Redeem(void* data, int* tag = nullptr)
    {
        std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
        if (tag) {
            *tag = ticket->tag;
        }
        return ticket->live.expired() ? nullptr : ticket->owner;
    }

private:
    struct Ticket
    {
        std::weak_ptr<char> live;
        Owner* owner;
        int tag;
    };

    Owner* m_owner;
    std::shared_ptr<char> m_live;
};
