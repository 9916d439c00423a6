#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sync/sync_wire.hpp"

// What a received item must be before the round writes it: the rules a clip copied on this
// machine meets. An item that fails is not written and still counts as pulled, like an image
// item: sending it again would change nothing.
namespace nimbrel::sync {

// 36 characters: 8-4-4-4-12 hexadecimal digits (either case) joined by hyphens.
bool is_clip_uuid(std::string_view text);

// Whether an item may be written, judged before anything is decrypted (its uuid goes into log
// lines from here on); the reason when it may not.
base::Result<void> check_writable_before_decryption(const SyncClipItem& item);

// Whether a decrypted item may be written: a text above the capture cap (clipboard::kMaxTextBytes)
// is never stored, whichever device sends it. The reason when it may not.
base::Result<void> check_writable_after_decryption(const SyncClipItem& item);

}  // namespace nimbrel::sync
