/*
 * Picks the transcription engine for the current setting. The Apple choice is built here with the
 * current locale; another choice goes to the maker installed beforehand and yields null until
 * there is one.
 */
#include "EngineFactory.h"

#include "ZELK/Support/Settings.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"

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
    const SpeechEngineChoice choice = Settings::shared().engine();
    if (choice == SpeechEngineChoice::apple)
        return std::make_shared<AppleSpeechEngine>(Locale::current());
    const EngineMaker& maker = installedMaker();
    if (!maker)
        return nullptr;
    return maker(choice);
}

void installEngineMaker(EngineMaker maker)
{
    installedMaker() = std::move(maker);
}

} // namespace zelk
