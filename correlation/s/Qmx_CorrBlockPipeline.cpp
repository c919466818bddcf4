#include "Qmx_CorrBlockPipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Below this many blocks, everything is built on the caller's thread.
constexpr std::size_t kBlocksWorthAThread = 4;

// The odd blocks, built by the pipeline's thread and taken, one at a time, by the caller's.
class OddBlocks {
public:
    OddBlocks(std::size_t count, const Qmx_CorrBlockPipeline::Build& build)
        : m_thread([this, count, &build] { BuildAll(count, build); }) {}
    // Stops the thread at its next block and waits for it.
    ~OddBlocks() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    OddBlocks(const OddBlocks&) = delete;
    OddBlocks& operator=(const OddBlocks&) = delete;

    // The next odd block, waiting for it; rethrows what building it threw.
    std::string Take() {
        std::string bytes;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_full || m_error; });
            if (m_error) std::rethrow_exception(m_error);
            std::swap(bytes, m_ready);
            m_full = false;
        }
        m_changed.notify_all();
        return bytes;
    }

private:
    void BuildAll(std::size_t count, const Qmx_CorrBlockPipeline::Build& build) {
        std::string bytes;
        for (std::size_t block = 1; block < count; block += 2) {
            bytes.clear();
            try {
                build(block, bytes);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_error = std::current_exception();
                m_changed.notify_all();
                return;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_full; });
            if (m_stop) return;
            std::swap(bytes, m_ready);
            m_full = true;
            lock.unlock();
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_ready;  // a built block, while m_full
    bool m_full = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread;  // last: starts once the rest is ready
};

void Hand(std::size_t block, std::string& bytes, const Qmx_CorrBlockPipeline::Finish& finish,
          const Qmx_CorrDb::ByteEmitter& emit) {
    finish(block, bytes);
    emit(bytes.data(), bytes.size());
}

}  // namespace

void Qmx_CorrBlockPipeline::Run(std::size_t count, const Build& build, const Finish& finish,
                                const Qmx_CorrDb::ByteEmitter& emit) {
    std::string bytes;
    if (count < kBlocksWorthAThread) {
        for (std::size_t block = 0; block < count; ++block) {
            bytes.clear();
            build(block, bytes);
            Hand(block, bytes, finish, emit);
        }
        return;
    }
    OddBlocks odd(count, build);
    for (std::size_t block = 0; block < count; ++block) {
        if (block % 2 == 1) {
            std::string built = odd.Take();
            Hand(block, built, finish, emit);
            continue;
        }
        bytes.clear();
        build(block, bytes);
        Hand(block, bytes, finish, emit);
    }
}
