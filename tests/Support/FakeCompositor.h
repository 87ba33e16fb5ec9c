#pragma once

#include "Platform/Compositor/Compositor.h"

namespace zelk::test {

// A compositor the test switches on and off; installed as the shared one while it exists.
class FakeCompositor final : public Compositor {
public:
    FakeCompositor() { Compositor::setShared(this); }
    ~FakeCompositor() override { Compositor::setShared(nullptr); }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    bool isActive() const override { return active; }

    bool active = true;
};

} // namespace zelk::test
