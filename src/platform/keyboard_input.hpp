#pragma once
#include <cstdint>
#include <vector>

namespace nimbrel::platform {

// Virtual-key codes of the keys the program presses or releases itself (the Windows numbering,
// which every backend maps to its own keys).
namespace vk {
inline constexpr std::uint16_t kLeftControl = 0xA2;
inline constexpr std::uint16_t kRightControl = 0xA3;
inline constexpr std::uint16_t kLeftShift = 0xA0;
inline constexpr std::uint16_t kRightShift = 0xA1;
inline constexpr std::uint16_t kLeftWin = 0x5B;
inline constexpr std::uint16_t kRightWin = 0x5C;
inline constexpr std::uint16_t kLeftAlt = 0xA4;
inline constexpr std::uint16_t kRightAlt = 0xA5;
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kC = 0x43;
inline constexpr std::uint16_t kV = 0x56;
}  // namespace vk

// One key event of a simulated shortcut.
struct KeyStroke {
    std::uint16_t key = 0;
    bool down = false;
    bool extended = false;

    bool operator==(const KeyStroke&) const = default;
};

// Synthetic keyboard input, indistinguishable for the receiving application from real keys.
class KeyboardInput {
public:
    virtual ~KeyboardInput() = default;
    // True when the key is held down now.
    virtual bool is_key_down(std::uint16_t key) = 0;
    // True while a key other than a modifier (Control, Shift, Alt, Super, AltGr) is held down,
    // such as the last key of a hotkey that has not been let go yet.
    virtual bool non_modifier_key_down() = 0;
    // Sends the strokes in order; the number of strokes the system took.
    virtual std::size_t send(const std::vector<KeyStroke>& strokes) = 0;
};

}  // namespace nimbrel::platform
