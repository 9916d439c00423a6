#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::translate {

// Translates the text blocks of a picture (the image pages' translation layer).
nlohmann::json cmd_translate_image_blocks(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 1> kImageTranslateCommands = {{
    {"translate_image_blocks", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_image_blocks>},
}};

}  // namespace nimbrel::translate
