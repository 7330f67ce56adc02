#pragma once

#include "vfs/Path.h"

namespace qel
{

class SampleRef;

/** The external sample editor. This system has no editor of its own yet: the editor never holds
    changes, so nothing asks the user to save one. Edits, when an editor exists, are reported
    through SampleRef::NotifyModified.

    Thread safety: message thread.
*/
class SampleEditor
{
public:
    static SampleEditor& GetInstance();

    virtual ~SampleEditor() = default;

    /** True when the editor holds unsaved changes of the sample. */
    virtual bool IsModified(const SampleRef& reference) const;

    /** Asks whether to save a changed sample, writes it to a chosen folder and gives its new path;
        false when it wrote nothing. */
    virtual bool SaveModifiedSample(SampleRef& reference, Path& newPath);

protected:
    SampleEditor() = default;
};

} // namespace qel
