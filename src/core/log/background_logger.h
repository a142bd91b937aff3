// A log file written on a background thread. Each entry becomes one line: the local time stamp,
// a blank and the message with control characters escaped, so an entry never splits or mixes
// with another. Loggers of one file in one process share the file and keep their lines whole.
#pragma once

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/log/log_sink.h"

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace korvex::log {

class BackgroundLogger final : public LogSink {
  public:
    // Opens (appends to) `directory`/`file_name`, creating the directory when missing.
    // Throws std::system_error or std::runtime_error when the file cannot be opened.
    static std::shared_ptr<BackgroundLogger> open(const std::filesystem::path& directory,
                                                  const std::string& file_name);
    ~BackgroundLogger() override;
    BackgroundLogger(const BackgroundLogger&) = delete;
    BackgroundLogger& operator=(const BackgroundLogger&) = delete;

    void log(std::string_view message) noexcept override;
    // Waits until the background thread has written and flushed every accepted entry.
    void close() noexcept override;

  private:
    BackgroundLogger() = default;

    mutable std::shared_mutex mutex_;  // shared by writers, exclusive for close
    bool closed_ = false;
    std::shared_ptr<spdlog::sinks::sink> file_;
    std::shared_ptr<spdlog::details::thread_pool> pool_;
    std::shared_ptr<spdlog::logger> logger_;
};

// Closes every logger still open, writing out what they hold (the exit hook).
void close_all_loggers() noexcept;

// The line form of a message: control characters (C0, DEL, C1) as escapes such as \n, \x1b,
// \u0085; everything else unchanged.
std::string escape_controls(std::string_view message);
// True when escape_controls would change the message.
bool has_controls(std::string_view message);

}  // namespace korvex::log
