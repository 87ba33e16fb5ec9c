#include "EngineFactory.h"

#include "ZELK/Support/Settings.h"

namespace zelk {

namespace {

EngineMaker& installedMaker()
{
    static EngineMaker maker;
    return maker;
}

} // namespace

std::shared_ptr<TranscriptionEngine> engineForCurrentSetting()
{
    const EngineMaker& maker = installedMaker();
    if (!maker)
        return nullptr;
    return maker(Settings::shared().engine());
}

void installEngineMaker(EngineMaker maker)
{
    installedMaker() = std::move(maker);
}

} // namespace zelk
