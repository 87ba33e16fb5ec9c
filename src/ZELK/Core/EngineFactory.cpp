#include "EngineFactory.h"

#include "ZELK/Support/Settings.h"
#include "ZELK/Transcription/NemotronEngine.h"

namespace zelk {

namespace {

EngineFactory& systemEngineFactory()
{
    static EngineFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<TranscriptionEngine> engineForCurrentSetting()
{
    if (Settings::shared().engine() == SpeechEngineChoice::nemotron)
        return std::make_shared<NemotronEngine>();
    const EngineFactory& factory = systemEngineFactory();
    return factory ? factory() : nullptr;
}

void installSystemEngineFactory(EngineFactory factory)
{
    systemEngineFactory() = std::move(factory);
}

} // namespace zelk
