#pragma once

namespace qel
{

/** Holds off the host's cancellation of its audio thread while the plug-in renders a block.

    A host may cancel the thread that calls the plug-in, even asynchronously (JACK does when a
    client closes while its process thread is busy). A cancellation that lands inside the
    engine's render unwinds through functions that must not throw, which ends the whole process.
    While the scope lives, cancellation is off. Restore, the block's last statement, gives the
    thread its earlier type and state back: a cancel that came meanwhile then acts right there,
    and unwinds only through Restore, the block's entry and the host's frames, none of which
    forbids it.

    Thread safety: the calling thread's own settings only. */
class HostThreadCancellation
{
public:
    /** Turns cancellation off for the calling thread, remembering its state and type. */
    HostThreadCancellation() noexcept;

    /** The remembered type, then the remembered state. Not noexcept, and never called from a
        destructor: a pending cancel may unwind from inside it. */
    void Restore();

private:
    int previousState = 0;
    int previousType = 0;
};

} // namespace qel
