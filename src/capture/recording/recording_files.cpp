#include "capture/recording/recording_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/private_files.hpp"
#include "platform/app_folders.hpp"

namespace nimbrel::capture {

std::optional<std::filesystem::path> recordings_folder(const platform::Environment& env) {
    auto data = platform::roaming_data_folder(env);
    if (!data) return std::nullopt;
    return *data / "recordings";
}

base::Result<RecordingFiles> reserve_recording_files(const std::filesystem::path& folder, const std::tm& local_time) {
    // Recordings show whatever was on the screen: the folder is the user's alone, like the rest of
    // the data folder (an existing one with wider access is tightened). A folder the user put
    // elsewhere through a link is left as it is.
    if (auto ec = base::make_private_folder(folder)) {
        std::error_code followed;
        if (ec != std::errc::not_a_directory || !std::filesystem::is_directory(folder, followed)) {
            return base::failure(ec.message());
        }
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
    for (int n = 1; n < 1000; ++n) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "x" + to_string().
        std::string base = "recording_";
        base += stamp;
        if (n != 1) {
            base += '_';
            base += std::to_string(n);
        }
        auto video = folder / (base + ".mp4");
        int fd = ::open(video.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return RecordingFiles{video, folder / (base + "_sys.wav")};
        }
        if (errno != EEXIST) return base::failure(std::strerror(errno));
    }
    return base::failure("no free recording file name");
}

}  // namespace nimbrel::capture
