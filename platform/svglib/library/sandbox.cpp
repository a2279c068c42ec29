/*
 * Builds the drawing process's restrictions that cannot be undone: resource limits set with
 * setrlimit, and a libseccomp filter that allows every system call by default and then adds
 * refusal rules. Some rules refuse a call outright, and others refuse it only when one argument
 * matches. Every rule goes in through one lambda that stops at the first libseccomp error, so the
 * filter is loaded only if all rules went in. Failures come back as text built by failed, which
 * accepts both errno values and libseccomp's negative codes.
 */
#include "platform/svglib/library/sandbox.hpp"

#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::svglib::library {
namespace {

// Lets a unique_ptr own the libseccomp context, so every return from enter_sandbox, early or not,
// releases it.
struct ReleaseFilter {
    void operator()(scmp_filter_ctx filter) const noexcept { seccomp_release(filter); }
};

// Calls refused whatever their arguments.
constexpr int REFUSED[] = {
    // sockets: only those the process was given
    SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
    SCMP_SYS(accept4),
    // programs and processes
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd),
    SCMP_SYS(pidfd_send_signal), SCMP_SYS(tkill), SCMP_SYS(kcmp),
    // files made, changed or removed
    SCMP_SYS(creat), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(unlink), SCMP_SYS(unlinkat),
    SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink),
    SCMP_SYS(symlinkat), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(truncate), SCMP_SYS(ftruncate),
    SCMP_SYS(fallocate), SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
    SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat),
    SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
    SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr), SCMP_SYS(memfd_create), SCMP_SYS(name_to_handle_at),
    SCMP_SYS(open_by_handle_at),
    // the kernel's wider surfaces, which a drawing never needs
    SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(userfaultfd),
    SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key),
    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns),
    SCMP_SYS(move_mount), SCMP_SYS(open_tree), SCMP_SYS(fsopen), SCMP_SYS(fsconfig), SCMP_SYS(fsmount),
    SCMP_SYS(fspick), SCMP_SYS(mount_setattr), SCMP_SYS(init_module), SCMP_SYS(finit_module),
    SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(reboot), SCMP_SYS(swapon),
    SCMP_SYS(swapoff), SCMP_SYS(acct), SCMP_SYS(quotactl), SCMP_SYS(syslog), SCMP_SYS(vhangup), SCMP_SYS(iopl),
    SCMP_SYS(ioperm), SCMP_SYS(fanotify_init), SCMP_SYS(setrlimit), SCMP_SYS(setuid), SCMP_SYS(setgid),
    SCMP_SYS(setreuid), SCMP_SYS(setregid), SCMP_SYS(setresuid), SCMP_SYS(setresgid), SCMP_SYS(setgroups),
};

// Refused so that the C library falls back to a call whose arguments the filter can
// read: both take theirs in a structure.
constexpr int UNJUDGED[] = {SCMP_SYS(clone3), SCMP_SYS(openat2)};

// Any of these flags opens a file to change it.
constexpr std::uint64_t WRITING_FLAGS[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND, __O_TMPFILE};

// libseccomp reports failures as negative errno values, while the C calls leave positive ones in
// errno. The sign is dropped so that strerror gets the same number either way: -EPERM and EPERM
// give the same text.
std::string failed(std::string_view what, int code) {
    return fmt::format("the drawing process cannot {}: {}", what, std::strerror(code < 0 ? -code : code));
}

}  // namespace

std::expected<void, std::string> limit_memory(std::uint64_t data_bytes) {
    // Soft and hard limits are set equal, so nothing in the process can raise them later; once the
    // sandbox is in, setrlimit and any prlimit64 that sets a limit are refused as well.
    const rlimit no_core{0, 0};
    const rlimit data{data_bytes, data_bytes};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) return std::unexpected(failed("drop its core files", errno));
    if (setrlimit(RLIMIT_DATA, &data) != 0) return std::unexpected(failed("limit its memory", errno));
    return {};
}

std::expected<void, std::string> enter_sandbox() {
    // The kernel loads a filter for an unprivileged process only when no-new-privileges is set, so
    // this has to come before seccomp_load.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(failed("give up privileges", errno));
    // The default action is ALLOW: the filter lists only what is refused, and any call not listed
    // goes through.
    const std::unique_ptr<void, ReleaseFilter> filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return std::unexpected(std::string("the drawing process cannot make its system call filter"));
    scmp_filter_ctx f = filter.get();
    const auto refuse = SCMP_ACT_ERRNO(EPERM);
    // rc keeps the first failure. After it, the remaining rules are skipped, and the check before
    // seccomp_load turns that failure into an error.
    int rc = 0;
    const auto add = [&](std::uint32_t action, int call, unsigned count, const scmp_arg_cmp* args) {
        if (rc == 0) rc = seccomp_rule_add_array(f, action, call, count, args);
    };
    for (const int call : REFUSED) add(refuse, call, 0, nullptr);
    for (const int call : UNJUDGED) add(SCMP_ACT_ERRNO(ENOSYS), call, 0, nullptr);
    // A new process, unlike a new thread, shares nothing of this one's memory.
    const scmp_arg_cmp not_a_thread[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)};
    // The masked comparison matches when the CLONE_THREAD bit of the flags is clear. A clone that
    // makes a process therefore fails with EPERM, while one that starts a thread is allowed.
    add(refuse, SCMP_SYS(clone), 1, not_a_thread);
    for (const std::uint64_t flag : WRITING_FLAGS) {
        // Each flag gets its own rule because a single comparison masked with all the flags would
        // match only calls that set every one of them; with separate rules, any one flag is
        // enough. O_RDONLY is zero and matches none of the rules, so read-only opens pass. open's
        // flags are its second argument and openat's its third.
        const scmp_arg_cmp open_flags[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)};
        const scmp_arg_cmp openat_flags[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)};
        add(refuse, SCMP_SYS(open), 1, open_flags);
        add(refuse, SCMP_SYS(openat), 1, openat_flags);
    }
    // Signals only to itself (abort raises SIGABRT so).
    const auto pid = static_cast<scmp_datum_t>(getpid());
    // The first argument of each call names a process or thread group. Any id other than this
    // process's own is refused; the pid is read before loading, so the rule keeps this value.
    const scmp_arg_cmp another_process[] = {SCMP_A0(SCMP_CMP_NE, pid)};
    add(refuse, SCMP_SYS(kill), 1, another_process);
    add(refuse, SCMP_SYS(tgkill), 1, another_process);
    add(refuse, SCMP_SYS(rt_sigqueueinfo), 1, another_process);
    add(refuse, SCMP_SYS(rt_tgsigqueueinfo), 1, another_process);
    // Limits are read, never raised.
    const scmp_arg_cmp new_limit[] = {SCMP_A2(SCMP_CMP_NE, 0)};
    // prlimit64's third argument points to the new limit. A null pointer, which only reads the
    // limit, passes; anything else is refused.
    add(refuse, SCMP_SYS(prlimit64), 1, new_limit);
    // Keystrokes pushed into a terminal would reach a shell outside.
    for (const unsigned long request : {TIOCSTI, TIOCLINUX}) {
        // Only the low 32 bits of the request are compared, so the rule matches TIOCSTI and
        // TIOCLINUX whatever the upper half of the argument holds.
        const scmp_arg_cmp ioctl_request[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)};
        add(refuse, SCMP_SYS(ioctl), 1, ioctl_request);
    }
    if (rc != 0) return std::unexpected(failed("write its system call filter", rc));
    // The filter covers this thread and every thread created after it. main calls this before
    // serve starts any thread.
    if (const int loaded = seccomp_load(f); loaded != 0) return std::unexpected(failed("install its filter", loaded));
    return {};
}

}  // namespace platform::svglib::library
