#include "TextFormatter.h"

namespace zelk {

TextFormatter::~TextFormatter() = default;

} // namespace zelk
