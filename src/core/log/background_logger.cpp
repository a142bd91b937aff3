#include "core/log/background_logger.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <map>
#include <new>
#include <vector>

#include "core/sync/exit_gate.h"
#include "core/sync/fork.h"
#include "core/sync/no_destructor.h"
#include "core/sync/quiet_threads.h"
#include "core/text/log_line.h"

namespace korvex::log {

namespace {

// What a logger's queue holds at most; a caller waits when it is full, so no entry is dropped
// for want of room.
constexpr size_t kQueueEntries = 8192;
constexpr size_t kQueueBytes = 4 << 20;
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S.%e %v";

// What the loggers of the process share. A thread may still log while the process exits: it
// lives for the process.
struct Registry {
    sync::Mutex mu;
    // One sink per file, shared by every logger of that file, so their lines never interleave.
    std::map<std::string, std::weak_ptr<spdlog::sinks::sink>> open_files GUARDED_BY(mu);
    std::vector<std::weak_ptr<BackgroundLogger>> live_loggers GUARDED_BY(mu);
};
// A forked child starts with none: the parent's files and loggers are the parent's.
sync::ForkFresh<Registry> the_registry;

std::shared_ptr<spdlog::sinks::sink> shared_file(const std::filesystem::path& path) {
    Registry& r = *the_registry;
    sync::MutexLock lock(r.mu);
    std::erase_if(r.open_files, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = r.open_files[path.string()];
    if (auto file = slot.lock()) return file;
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    file->set_formatter(std::make_unique<spdlog::pattern_formatter>(kLinePattern));
    slot = file;
    return file;
}

void remember(const std::shared_ptr<BackgroundLogger>& logger) {
    Registry& r = *the_registry;
    sync::MutexLock lock(r.mu);
    std::erase_if(r.live_loggers, [](const auto& w) { return w.expired(); });
    r.live_loggers.push_back(logger);
}

}  // namespace

Result<std::shared_ptr<BackgroundLogger>> BackgroundLogger::open(
    const std::filesystem::path& directory, const std::string& file_name) {
    std::shared_ptr<BackgroundLogger> logger(new BackgroundLogger(), sync::DeleteInOwnProcess{});
    logger->process_.claim();
    // The directory, file and thread libraries fail by exception; the file's failure is ours.
    try {
        std::filesystem::create_directories(directory);
        const auto path = std::filesystem::absolute(directory / file_name).lexically_normal();
        logger->file_ = shared_file(path);
        sync::MutexLock closing(logger->closing_);
        sync::QuietThreads quiet;  // the writer takes no signal sent to the process
        logger->writer_ = std::thread([raw = logger.get()] { raw->run(); });
    } catch (const std::bad_alloc&) {
        return Failure::no_memory();
    } catch (const std::exception& e) {
        return Failure{FailureKind::kFileOpen, "cannot open log file " + file_name + " in " +
                                                   directory.string() + ": " + e.what()};
    }
    remember(logger);
    return logger;
}

BackgroundLogger::~BackgroundLogger() {
    close();
}

bool BackgroundLogger::Batch::full() const {
    return entries.size() >= kQueueEntries || text.size() >= kQueueBytes;
}

bool BackgroundLogger::Batch::half_full() const {
    return entries.size() >= kQueueEntries / 2 || text.size() >= kQueueBytes / 2;
}

bool BackgroundLogger::push(std::string_view text, bool line, bool wait) noexcept {
    if (process_.inherited()) return true;  // dropped: the queue and its writer are the parent's
    const auto now = std::chrono::system_clock::now();
    sync::MutexLock lock(mutex_);
    while (!closed_ && queued_.full()) {
        if (!wait) return false;
        wake_.notify_one();
        space_.wait(mutex_);
    }
    if (closed_) return true;
    const std::size_t before = queued_.text.size();
    const bool was_half_full = queued_.half_full();
    try {
        queued_.text.append(text);
        queued_.entries.push_back({now, text.size(), line});
    } catch (...) {
        queued_.text.resize(before);  // out of memory: the entry is lost, never the caller
        return true;
    }
    // The writer empties a queue that has filled to half at once, before callers must wait.
    if (queued_.entries.size() == 1 || (!was_half_full && queued_.half_full())) wake_.notify_one();
    return true;
}

void BackgroundLogger::log(std::string_view message) noexcept {
    push(message, false, true);
}

bool BackgroundLogger::try_log(std::string_view message) noexcept {
    return push(message, false, false);
}

void BackgroundLogger::log_line(const text::LogLine& line) noexcept {
    push(line.encoded(), true, true);
}

bool BackgroundLogger::try_log_line(const text::LogLine& line) noexcept {
    return push(line.encoded(), true, false);
}

void BackgroundLogger::run() noexcept {
    Batch writing;
    sync::MutexLock lock(mutex_);
    for (;;) {
        wake_.wait(mutex_,
                   [this]() REQUIRES(mutex_) { return stopping_ || !queued_.entries.empty(); });
        if (!stopping_)
            wake_.wait_for(mutex_, kLinger,
                           [this]() REQUIRES(mutex_) { return stopping_ || queued_.half_full(); });
        std::swap(writing, queued_);
        space_.notify_all();
        const bool last = stopping_;
        lock.unlock();
        write_out(writing);
        writing.clear();
        lock.lock();
        if (last && queued_.entries.empty()) return;
    }
}

void BackgroundLogger::write_out(const Batch& batch) noexcept {
    if (batch.entries.empty()) return;
    const sync::NativeWork work;  // the C library's exit flushes and closes files (exit_gate.h)
    try {
        std::size_t at = 0;
        std::string rendered;
        for (const Batch::Entry& e : batch.entries) {
            std::string_view message(batch.text.data() + at, e.size);
            at += e.size;
            if (e.line || text::has_controls(message)) {
                rendered.clear();
                if (e.line)
                    text::render_log_line(rendered, message, true);
                else
                    text::append_escaped(rendered, message);
                message = rendered;
            }
            file_->log(
                spdlog::details::log_msg(e.time, spdlog::source_loc{}, "", spdlog::level::info,
                                         spdlog::string_view_t(message.data(), message.size())));
        }
        // Every batch reaches the file as soon as it is written, so a crash of the application
        // loses at most what it handed over in the last moments.
        file_->flush();
    } catch (...) {
        // Logging never fails its caller; a write error loses the batch, not the process.
    }
}

void BackgroundLogger::close() noexcept {
    if (process_.inherited()) return;  // no writer here to join, and the file is the parent's
    {
        sync::MutexLock lock(mutex_);
        closed_ = stopping_ = true;
    }
    wake_.notify_one();
    space_.notify_all();
    sync::MutexLock closing(closing_);
    if (writer_.joinable()) writer_.join();  // the writer writes out the queue, flushes, ends
    const sync::NativeWork work;
    file_.reset();  // the file closes with its last logger
}

void close_all_loggers() noexcept {
    std::vector<std::shared_ptr<BackgroundLogger>> open;
    {
        Registry& r = *the_registry;
        sync::MutexLock lock(r.mu);
        for (auto& w : r.live_loggers)
            if (auto logger = w.lock()) open.push_back(std::move(logger));
        r.live_loggers.clear();
    }
    for (auto& logger : open) logger->close();
}

}  // namespace korvex::log
