#pragma once

namespace qel
{

/** Marks what runs inside it as asked for by the user right now (a menu command, a button), so
    that it may ask the user back; everything else (a host saving its project, a timer) must not
    put up a dialog. Scopes nest. Per thread: only the thread that holds one sees it. */
class UserAction
{
public:
    UserAction() noexcept { ++depth; }
    ~UserAction() { --depth; }
    UserAction(const UserAction&) = delete;
    UserAction& operator=(const UserAction&) = delete;

    [[nodiscard]] static bool InProgress() noexcept { return depth > 0; }

private:
    static inline thread_local int depth = 0;
};

} // namespace qel
