#pragma once
// A typed subscriber list: subscribers are called in subscription order, and a
// subscriber may unsubscribe, subscribe, or release the raiser during a call.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vt58::host {

template <typename... Args>
class Event {
    struct Slot {
        std::function<void(Args...)> fn;
        bool active = true;
    };
    struct State {
        // Not "slots": Qt defines that word as a macro.
        std::vector<std::shared_ptr<Slot>> m_slots;
        int depth = 0;
        bool dirty = false;
        void compact()
        {
            std::erase_if(m_slots, [](const auto& s) { return !s->active; });
            dirty = false;
        }
    };

public:
    // Ends the subscription when destroyed or reset.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        Subscription(Subscription&& o) noexcept
            : m_state(std::move(o.m_state))
            , m_slot(std::move(o.m_slot))
        {
        }
        Subscription& operator=(Subscription&& o) noexcept
        {
            if (this != &o) {
                reset();
                m_state = std::move(o.m_state);
                m_slot = std::move(o.m_slot);
            }
            return *this;
        }
        ~Subscription() { reset(); }

        void reset()
        {
            if (!m_slot)
                return;
            m_slot->active = false;
            if (auto state = m_state.lock()) {
                if (state->depth == 0)
                    state->compact();
                else
                    state->dirty = true;
            }
            m_slot.reset();
            m_state.reset();
        }
        explicit operator bool() const { return m_slot != nullptr; }

    private:
        friend class Event;
        Subscription(std::weak_ptr<State> state, std::shared_ptr<Slot> slot)
            : m_state(std::move(state))
            , m_slot(std::move(slot))
        {
        }
        std::weak_ptr<State> m_state;
        std::shared_ptr<Slot> m_slot;
    };

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void(Args...)> fn)
    {
        auto slot = std::make_shared<Slot>(Slot { std::move(fn) });
        m_state->m_slots.push_back(slot);
        return Subscription(m_state, std::move(slot));
    }

    // Raises the event. Subscribers added during the call are not called by it.
    // Allocates nothing, so it may run on the poll path.
    void operator()(Args... args) const
    {
        std::shared_ptr<State> state = m_state; // outlives the raiser if a subscriber releases it
        const std::size_t n = state->m_slots.size();
        ++state->depth;
        for (std::size_t i = 0; i < n && i < state->m_slots.size(); ++i) {
            std::shared_ptr<Slot> slot = state->m_slots[i];
            if (slot->active)
                slot->fn(args...);
        }
        if (--state->depth == 0 && state->dirty)
            state->compact();
    }

    std::size_t subscriberCount() const
    {
        std::size_t n = 0;
        for (const auto& s : m_state->m_slots)
            n += s->active ? 1 : 0;
        return n;
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace vt58::host
