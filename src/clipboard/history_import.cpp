#include "clipboard/history_import.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "base/uuid.hpp"
#include "clipboard/clip_insert.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "clipboard/sql_rows.hpp"
#include "clipboard/timestamp.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {

namespace {

constexpr const char* kHistoryImportTarget = "nimbrel_lib::commands";
// Items per transaction: one commit (and one sync of the file) per batch instead of per item,
// short enough that a capture waiting for the write lock is not held up noticeably.
constexpr std::size_t kBatchSize = 1000;
// Failed inserts logged one by one; a full disk would otherwise write a line per item.
constexpr std::int64_t kLoggedFailures = 10;

struct BatchCounts {
    std::int64_t added = 0;
    std::int64_t already_present = 0;
};

std::string clip_kind(const NewClip& clip) {
    const auto size = clip.image_data ? clip.image_data->size() : clip.text_content ? clip.text_content->size() : 0;
    return fmt::format("{}({}B)", content_type_name(clip.content_type), size);
}

// Stores the clips in one transaction, skipping those whose import hash a live clip carries (the
// look-ups see the clips stored earlier in the same transaction). Throws when any statement or
// the commit fails; then nothing of the batch is kept.
BatchCounts store_batch(DbState& db, std::vector<NewClip>& clips, std::size_t first, std::size_t count) {
    BatchCounts counts;
    auto conn = db.acquire();
    SQLite::Transaction tx(conn.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement find(conn.db(), std::string("SELECT id FROM clips WHERE ") + kLiveHashMatch + " LIMIT 1");
    ClipInsert insert(conn.db());
    for (std::size_t i = first; i < first + count; ++i) {
        auto& clip = clips[i];
        bool present = false;
        try {
            find.bind(1, clip.content_hash);
            present = find.executeStep();
        } catch (const SQLite::Exception&) {
            present = false;  // a failed look-up counts as not found
        }
        find.reset();
        if (present) {
            ++counts.already_present;
            continue;
        }
        const std::string now = now_timestamp(db.clock());
        (void)insert.insert(local_clip_row(clip, base::new_uuid_v4(), now));
        ++counts.added;
    }
    tx.commit();
    return counts;
}

std::string count_of(std::int64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

ImportResult import_history_document(DbState& db, std::string_view document) {
    auto items = parse_export_document(document);
    ImportResult result;
    for (std::size_t start = 0; start < items.size(); start += kBatchSize) {
        const std::size_t end = std::min(items.size(), start + kBatchSize);
        std::vector<NewClip> clips;
        clips.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            ImportSkip skip = ImportSkip::None;
            auto clip = import_clip_item(items[i], &skip);
            // The item's text is not needed any more; a large document is not held twice.
            items[i] = ClipExportDto{};
            switch (skip) {
                case ImportSkip::None: break;
                case ImportSkip::NoContent: ++result.no_content; break;
                case ImportSkip::TextTooLarge: ++result.text_too_large; break;
                case ImportSkip::NotPng: ++result.not_png; break;
                case ImportSkip::PictureTooLarge: ++result.picture_too_large; break;
            }
            if (clip) clips.push_back(std::move(*clip));
        }
        try {
            auto counts = store_batch(db, clips, 0, clips.size());
            result.added += counts.added;
            result.already_present += counts.already_present;
            continue;
        } catch (const std::exception&) {
            // Stored one by one below, so that one item that cannot be stored costs no other.
        }
        for (std::size_t i = 0; i < clips.size(); ++i) {
            try {
                auto counts = store_batch(db, clips, i, 1);
                result.added += counts.added;
                result.already_present += counts.already_present;
            } catch (const std::exception& e) {
                ++result.failed;
                if (result.failed <= kLoggedFailures) {
                    framework::log::error(kHistoryImportTarget,
                               fmt::format("[Import] could not store an imported {}: {}", clip_kind(clips[i]), e.what()));
                }
            }
        }
    }
    return result;
}

std::int64_t imported_clips_kept(const ImportResult& result, std::uint64_t max_clips) {
    if (max_clips >= static_cast<std::uint64_t>(result.added)) return result.added;
    return static_cast<std::int64_t>(max_clips);
}

std::vector<std::pair<framework::log::Level, std::string>> import_report_lines(const ImportResult& result,
                                                                    std::uint64_t max_clips) {
    std::vector<std::pair<framework::log::Level, std::string>> lines;
    std::vector<std::string> skipped;
    if (result.already_present > 0) skipped.push_back(fmt::format("{} already in the history", result.already_present));
    if (result.no_content > 0) skipped.push_back(fmt::format("{} without content", result.no_content));
    if (result.text_too_large > 0) {
        skipped.push_back(fmt::format("{} over {} bytes", count_of(result.text_too_large, "text", "texts"), kMaxTextBytes));
    }
    if (result.not_png > 0) skipped.push_back(fmt::format("{} not PNG", count_of(result.not_png, "picture", "pictures")));
    if (result.picture_too_large > 0) {
        skipped.push_back(fmt::format("{} over the size or pixel cap",
                                      count_of(result.picture_too_large, "picture", "pictures")));
    }
    if (!skipped.empty()) {
        std::string text;
        std::int64_t total = result.already_present + result.no_content + result.text_too_large + result.not_png +
                             result.picture_too_large;
        for (const auto& part : skipped) text += (text.empty() ? "" : ", ") + part;
        lines.emplace_back(framework::log::Level::Info, fmt::format("[Import] Skipped {}: {}", count_of(total, "item", "items"), text));
    }
    if (result.failed > 0) {
        lines.emplace_back(framework::log::Level::Error, fmt::format("[Import] {} could not be stored",
                                                          count_of(result.failed, "clip", "clips")));
    }
    const auto kept = imported_clips_kept(result, max_clips);
    if (kept < result.added) {
        lines.emplace_back(framework::log::Level::Warn,
                           fmt::format("[Import] The history keeps {} clips: only {} of the {} imported clips will be kept",
                                       max_clips, kept, result.added));
    }
    return lines;
}

std::string read_import_file(const std::string& path) {
    const auto fail = [](const std::string& text) { return ImportError("Read error: " + text); };
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) throw fail(ec.message());
    // Not blocking: a FIFO or device would otherwise hang the open before fstat can refuse it.
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw fail(std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImportFileBytes) {
        throw fail(fmt::format("file is larger than {} bytes", kMaxImportFileBytes));
    }
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            // The file may have grown since fstat; read on, within the cap.
            if (text.size() >= kMaxImportFileBytes) {
                char probe;
                auto n = ::read(fd, &probe, 1);
                if (n > 0) throw fail(fmt::format("file is larger than {} bytes", kMaxImportFileBytes));
                break;
            }
            text.resize(std::min<std::size_t>(text.size() + 65536, kMaxImportFileBytes));
        }
        auto n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    const gchar* end = nullptr;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
        throw fail(fmt::format("stream did not contain valid UTF-8 (at byte {})", end - text.data()));
    }
    return text;
}

}  // namespace nimbrel::clipboard
