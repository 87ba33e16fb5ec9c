/*
 * Turns a captured exception into text by rethrowing it and letting the catch clauses sort it by
 * type; a null pointer gives an empty string.
 */
#include "ErrorDescription.h"

#include "ZELK/Core/TranscriptionError.h"
#include "ZELKSpeech/ModelStoreError.h"
#include "ZELKSpeech/TranscribeError.h"

namespace zelk {

QString errorDescription(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError& failure) {
        return failure.errorDescription();
    } catch (const TranscribeError& failure) {
        return failure.errorDescription();
    } catch (const ModelStoreError& failure) {
        // Clauses are tried in order, so the general std::exception clause must stay below the
        // specific ones, or it would take any of them that derives from it.
        return failure.errorDescription();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString failureInWords(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const TranscribeError& failure) {
        // NemotronModels::download() throws such a -1 when it has no source. Any other status
        // falls through to errorDescription().
        if (failure.status() == -1)
            return failure.context();
    } catch (...) {
    }
    return errorDescription(error);
}

} // namespace zelk
