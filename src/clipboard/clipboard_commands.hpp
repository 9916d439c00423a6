#pragma once
#include <array>

#include "clipboard/clip_image_commands.hpp"
#include "clipboard/collection_commands.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard/history_io_commands.hpp"
#include "clipboard/paste_commands.hpp"
#include "framework/command.hpp"

namespace nimbrel::clipboard {

// The clipboard history's page commands; all but the context menu run as tasks of the async
// runtime.
inline constexpr std::array<framework::CommandRow, 23> kClipboardCommands = {{
    {"get_clips", framework::CommandMode::Async, &framework::command_entry<&cmd_get_clips>},
    {"search_clips", framework::CommandMode::Async, &framework::command_entry<&cmd_search_clips>},
    {"copy_clip", framework::CommandMode::Async, &framework::command_entry<&cmd_copy_clip>},
    {"paste_clip", framework::CommandMode::Async, &framework::command_entry<&cmd_paste_clip>},
    {"paste_clip_plain", framework::CommandMode::Async, &framework::command_entry<&cmd_paste_clip_plain>},
    {"toggle_pin", framework::CommandMode::Async, &framework::command_entry<&cmd_toggle_pin>},
    {"update_clip_text", framework::CommandMode::Async, &framework::command_entry<&cmd_update_clip_text>},
    {"delete_clip", framework::CommandMode::Async, &framework::command_entry<&cmd_delete_clip>},
    {"clear_history", framework::CommandMode::Async, &framework::command_entry<&cmd_clear_history>},
    {"clear_all_clips", framework::CommandMode::Async, &framework::command_entry<&cmd_clear_all_clips>},
    {"create_collection", framework::CommandMode::Async, &framework::command_entry<&cmd_create_collection>},
    {"list_collections", framework::CommandMode::Async, &framework::command_entry<&cmd_list_collections>},
    {"delete_collection", framework::CommandMode::Async, &framework::command_entry<&cmd_delete_collection>},
    {"add_to_collection", framework::CommandMode::Async, &framework::command_entry<&cmd_add_to_collection>},
    {"get_collection_clips", framework::CommandMode::Async, &framework::command_entry<&cmd_get_collection_clips>},
    {"get_clip_thumbnail_path", framework::CommandMode::Async, &framework::command_entry<&cmd_get_clip_thumbnail_path>},
    {"get_clip_image_path", framework::CommandMode::Async, &framework::command_entry<&cmd_get_clip_image_path>},
    {"update_clip_image_data", framework::CommandMode::Async, &framework::command_entry<&cmd_update_clip_image_data>},
    {"save_edited_image", framework::CommandMode::Async, &framework::command_entry<&cmd_save_edited_image>},
    {"export_history", framework::CommandMode::Async, &framework::command_entry<&cmd_export_history>},
    {"export_history_to_file", framework::CommandMode::Async, &framework::command_entry<&cmd_export_history_to_file>},
    {"import_history", framework::CommandMode::Async, &framework::command_entry<&cmd_import_history>},
    {"import_history_from_file", framework::CommandMode::Async, &framework::command_entry<&cmd_import_history_from_file>},
}};

}  // namespace nimbrel::clipboard
