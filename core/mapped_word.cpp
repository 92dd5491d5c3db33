#include "core/mapped_word.hpp"

#include <endian.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace qorva {
namespace {

constexpr std::size_t kPage = 4096;

// Set while this thread reads a mapped word: where a fault of that read
// jumps to.
thread_local sigjmp_buf* t_reading = nullptr;
struct sigaction g_previous_bus_action {};

// A read of a word whose page the file no longer reaches faults with
// SIGBUS. That read is abandoned; any other SIGBUS is handled as it was
// before this handler: the previous action is restored and the signal
// raised again, to be delivered once this handler returns.
void on_bus_error(int signal, siginfo_t*, void*) {
    if (sigjmp_buf* reading = t_reading) {
        t_reading = nullptr;
        siglongjmp(*reading, 1);
    }
    ::sigaction(SIGBUS, &g_previous_bus_action, nullptr);
    ::raise(signal);
}

void catch_faults_of_reads() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // Not blocked while handled: the jump out of the handler leaves the
        // thread's signal mask as it was, with no system call on each read
        // to save and restore it.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous_bus_action);
    });
}

}  // namespace

std::unique_ptr<MappedWord> MappedWord::map(const std::filesystem::path& path, std::size_t offset) {
    if (offset % sizeof(std::uint32_t) != 0 || offset + sizeof(std::uint32_t) > kPage) return nullptr;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return nullptr;
    void* page = ::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, file, 0);
    ::close(file);  // the mapping keeps the file
    if (page == MAP_FAILED) return nullptr;
    catch_faults_of_reads();
    return std::unique_ptr<MappedWord>(new MappedWord(page, offset));
}

MappedWord::MappedWord(void* page, std::size_t offset)
    : page_(page), word_(reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(page) + offset)) {}

MappedWord::~MappedWord() { ::munmap(page_, kPage); }

std::optional<std::uint32_t> MappedWord::read_big_endian() const {
    sigjmp_buf reading;
    if (sigsetjmp(reading, 0) != 0) return std::nullopt;  // the file no longer reaches the word
    t_reading = &reading;
    // Kept in this order for the handler, which runs between them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::uint32_t stored = __atomic_load_n(word_, __ATOMIC_RELAXED);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_reading = nullptr;
    return be32toh(stored);
}

}  // namespace qorva
