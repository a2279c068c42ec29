#include "platform/svglib/internal/protocol.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace platform::svglib::protocol {
namespace {

// Descriptors one frame may bring; more are closed unread.
constexpr std::size_t MAX_FDS = 4;

// A frame awaited is looked for this long before the thread sleeps for it: the
// other side mostly answers within it, and a sleeping thread takes two switches
// of the processor to wake, which on a machine of virtual processors cost more
// than the drawing of a small group. The thousands of small requests a face can
// make then cost a fraction of the time; a wait that takes longer pays the look
// once.
constexpr std::chrono::microseconds LOOK_BEFORE_SLEEPING{50};

// Whether the socket became readable within LOOK_BEFORE_SLEEPING.
bool readable_soon(int socket) {
    const auto until = std::chrono::steady_clock::now() + LOOK_BEFORE_SLEEPING;
    do {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

template <class T>
void append_le(std::string& out, T value) {
    static_assert(std::endian::native == std::endian::little, "the frames are written in the machine's order");
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

// Reads exactly `size` bytes, collecting descriptors that come with them.
std::expected<void, ReadFailure> read_exactly(int socket, char* out, std::size_t size, std::vector<Fd>& fds,
                                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    (void)readable_soon(socket);
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(ReadFailure::TimedOut);
            pollfd p{socket, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return std::unexpected(ReadFailure::Closed);
            if (ready == 0) continue;  // the deadline is checked above
        }
        iovec io{out, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::unexpected(ReadFailure::Closed);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        }
        // Descriptors cut off for want of room were closed by the kernel; the frame is still read.
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace

Writer& Writer::u8(std::uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
}
Writer& Writer::u32(std::uint32_t value) {
    append_le(bytes_, value);
    return *this;
}
Writer& Writer::u64(std::uint64_t value) {
    append_le(bytes_, value);
    return *this;
}
Writer& Writer::f32(float value) {
    append_le(bytes_, value);
    return *this;
}
Writer& Writer::text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
    return *this;
}

bool Reader::take(void* out, std::size_t size) noexcept {
    if (!ok_ || bytes_.size() < size) {
        ok_ = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, bytes_.data(), size);
    bytes_.remove_prefix(size);
    return true;
}

std::uint8_t Reader::u8() noexcept {
    std::uint8_t value;
    take(&value, sizeof value);
    return value;
}
std::uint32_t Reader::u32() noexcept {
    std::uint32_t value;
    take(&value, sizeof value);
    return value;
}
std::uint64_t Reader::u64() noexcept {
    std::uint64_t value;
    take(&value, sizeof value);
    return value;
}
float Reader::f32() noexcept {
    float value;
    take(&value, sizeof value);
    return value;
}
std::string_view Reader::text() noexcept {
    const std::uint32_t size = u32();
    if (!ok_ || bytes_.size() < size) {
        ok_ = false;
        return {};
    }
    const std::string_view out = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return out;
}

bool send(int socket, const Writer& frame, std::span<const int> fds) {
    const std::string& bytes = frame.bytes();
    const auto length = static_cast<std::uint32_t>(bytes.size());
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);
    iovec io[2] = {{header, sizeof header}, {const_cast<char*>(bytes.data()), bytes.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)] = {};
    msghdr message{};
    message.msg_iov = io;
    message.msg_iovlen = 2;
    if (!fds.empty() && fds.size() <= MAX_FDS) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    std::size_t left = sizeof header + bytes.size();
    while (left > 0) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        left -= static_cast<std::size_t>(sent);
        // The descriptors went with the first bytes; the rest follows plain.
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        auto done = static_cast<std::size_t>(sent);
        while (message.msg_iovlen > 0 && done >= message.msg_iov->iov_len) {
            done -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + done;
            message.msg_iov->iov_len -= done;
        }
    }
    return true;
}

std::expected<Frame, ReadFailure> receive(int socket, std::uint32_t max_bytes,
                                          std::optional<std::chrono::steady_clock::time_point> deadline) {
    Frame frame;
    std::uint32_t length = 0;
    char header[sizeof length];
    if (auto read = read_exactly(socket, header, sizeof header, frame.fds, deadline); !read) {
        return std::unexpected(read.error());
    }
    std::memcpy(&length, header, sizeof length);
    if (length == 0 || length > max_bytes) return std::unexpected(ReadFailure::Malformed);
    frame.bytes.resize(length);
    if (auto read = read_exactly(socket, frame.bytes.data(), length, frame.fds, deadline); !read) {
        return std::unexpected(read.error());
    }
    return frame;
}

}  // namespace platform::svglib::protocol
