#include "app/command_table.hpp"

#include "account/account_commands.hpp"

#include "app/language_commands/language_commands.hpp"
#include "app/panel/panel_commands.hpp"
#include "app/settings_commands/settings_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/shell_windows.hpp"
#include "capture/capture_commands.hpp"
#include "capture/screenshot_editor.hpp"
#include "app/panel/preview_window.hpp"
#include "capture/scroll_capture_commands.hpp"
#include "capture/input_overlay/input_overlay.hpp"
#include "capture/recording/recording_commands.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "diagnostics/diagnostics_upload_commands.hpp"
#include "diagnostics/usage_commands.hpp"
#include "ocr/ocr_commands.hpp"
#include "sync/sync_commands.hpp"
#include "translate/image_translate_commands.hpp"
#include "translate/translate_commands.hpp"
#include "update/update_status.hpp"
#include "update/update_commands.hpp"

namespace nimbrel::app {
namespace {

constexpr auto kTable = framework::make_command_table(kShellCommands, kI18nCommands, kSettingsCommands,
                                                     clipboard::kClipboardCommands, capture::kCaptureCommands,
                                                     panel::kPanelCommands, kShellWindowCommands,
                                                     update::kUpdateCommands, diagnostics::kDiagnosticsCommands,
                                                     account::kAccountCommands,
                                                     diagnostics::kDiagnosticsUploadCommands, sync::kSyncCommands,
                                                     panel::kPreviewCommands, capture::kEditorCommands,
                                                     capture::kScrollCaptureCommands,
                                                     capture::kRecordingCommands, capture::kInputOverlayCommands,
                                                     translate::kTranslateCommands, ocr::kOcrCommands,
                                                     translate::kImageTranslateCommands);
static_assert(framework::names_unique(kTable), "a page command name appears twice");

}  // namespace

const framework::Dispatcher& page_commands() {
    static const framework::Dispatcher dispatcher{kTable};
    return dispatcher;
}

bool invoke_handler(framework::Invocation&& invocation) { return page_commands().dispatch(std::move(invocation)); }

}  // namespace nimbrel::app
