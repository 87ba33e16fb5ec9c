#pragma once

#include <QColor>
#include <QtGlobal>

namespace zelk {

// The spacing, corner-radius, colour and size constants shared by the capsule and the windows.
// Lengths are in points (Qt device-independent pixels). A view reads the token by name and
// never repeats its number; tokens that happen to share a value stay separate tokens.
namespace DS {

namespace Color {
// The accent of recording: the capsule's status dot and the record button.
inline const QColor record = QColor(255, 59, 48);
} // namespace Color

namespace Space {
inline constexpr qreal tight = 4;
inline constexpr qreal snug = 8;
inline constexpr qreal base = 12;
inline constexpr qreal roomy = 16;
} // namespace Space

namespace Radius {
inline constexpr qreal chip = 4;
inline constexpr qreal control = 8;
} // namespace Radius

namespace Meter {
inline constexpr qreal barWidth = 3;
inline constexpr qreal gap = 2;
inline constexpr qreal height = 16;
inline constexpr qreal minBar = 4;
} // namespace Meter

namespace HUD {
inline constexpr qreal pip = 9;
inline constexpr qreal maxWidth = 420;
inline constexpr qreal shadowInset = 64;
} // namespace HUD

} // namespace DS

} // namespace zelk
