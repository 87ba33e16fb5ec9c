/*
 * Chooses the engine class by the current setting; only AppleSpeechEngine is handed the unload
 * minutes, as NemotronEngine reads them itself in finish().
 */
#include "DefaultEngineFactory.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"
#include "ZELK/Transcription/NemotronEngine.h"

namespace zelk {

std::shared_ptr<TranscriptionEngine> engineForCurrentSetting()
{
    if (Settings::shared().engine() == SpeechEngineChoice::nemotron)
        return std::make_shared<NemotronEngine>();
    return std::make_shared<AppleSpeechEngine>(Locale::current(), Settings::shared().modelUnloadMinutes());
}

} // namespace zelk
