#include "core/log/background_logger.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <map>
#include <mutex>
#include <vector>

namespace korvex::log {

namespace {

// Entries waiting for the background thread; a writer waits when the queue is full, so no
// entry is ever dropped.
constexpr size_t kQueueEntries = 1024;
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S.%e %v";

std::mutex registry_mutex;
// One sink per file, shared by every logger of that file, so their lines never interleave.
std::map<std::string, std::weak_ptr<spdlog::sinks::sink>> open_files;
std::vector<std::weak_ptr<BackgroundLogger>> live_loggers;

std::shared_ptr<spdlog::sinks::sink> shared_file(const std::filesystem::path& path) {
    std::lock_guard lock(registry_mutex);
    std::erase_if(open_files, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = open_files[path.string()];
    if (auto file = slot.lock()) return file;
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    file->set_formatter(std::make_unique<spdlog::pattern_formatter>(kLinePattern));
    slot = file;
    return file;
}

void remember(const std::shared_ptr<BackgroundLogger>& logger) {
    std::lock_guard lock(registry_mutex);
    std::erase_if(live_loggers, [](const auto& w) { return w.expired(); });
    live_loggers.push_back(logger);
}

bool is_c1(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

bool is_c0(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

}  // namespace

bool has_controls(std::string_view message) {
    for (size_t i = 0; i < message.size(); ++i)
        if (is_c0(static_cast<unsigned char>(message[i])) || is_c1(message, i)) return true;
    return false;
}

std::string escape_controls(std::string_view message) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(message.size() + 16);
    for (size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (is_c1(message, i)) {
            const auto code = static_cast<unsigned char>(message[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else if (!is_c0(c)) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::shared_ptr<BackgroundLogger> BackgroundLogger::open(const std::filesystem::path& directory,
                                                         const std::string& file_name) {
    std::filesystem::create_directories(directory);
    const auto path = std::filesystem::absolute(directory / file_name).lexically_normal();
    std::shared_ptr<BackgroundLogger> logger(new BackgroundLogger());
    logger->file_ = shared_file(path);
    logger->pool_ = std::make_shared<spdlog::details::thread_pool>(kQueueEntries, 1);
    logger->logger_ = std::make_shared<spdlog::async_logger>(
        path.string(), logger->file_, logger->pool_, spdlog::async_overflow_policy::block);
    // Every line reaches the file as soon as the background thread has written it, so a crash
    // of the application loses nothing that was handed over.
    logger->logger_->flush_on(spdlog::level::info);
    remember(logger);
    return logger;
}

BackgroundLogger::~BackgroundLogger() {
    close();
}

void BackgroundLogger::log(std::string_view message) noexcept {
    std::shared_lock lock(mutex_);
    if (closed_) return;
    try {
        if (has_controls(message)) {
            const std::string line = escape_controls(message);
            logger_->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
        } else {
            logger_->log(spdlog::level::info,
                         spdlog::string_view_t(message.data(), message.size()));
        }
    } catch (...) {
        // Logging never fails its caller; spdlog reports write errors on stderr itself.
    }
}

void BackgroundLogger::close() noexcept {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    try {
        logger_->flush();
    } catch (...) {
    }
    logger_.reset();
    pool_.reset();  // the background thread writes out the queue, flushes, and is joined
    file_.reset();  // the file closes with its last logger
}

void close_all_loggers() noexcept {
    std::vector<std::shared_ptr<BackgroundLogger>> open;
    {
        std::lock_guard lock(registry_mutex);
        for (auto& w : live_loggers)
            if (auto logger = w.lock()) open.push_back(std::move(logger));
        live_loggers.clear();
    }
    for (auto& logger : open) logger->close();
}

}  // namespace korvex::log
