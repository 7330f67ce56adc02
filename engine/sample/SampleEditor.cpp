/*
 * A single shared editor, built on first use, that answers false and leaves its arguments
 * untouched.
 */
#include "engine/sample/SampleEditor.h"

namespace qel
{

SampleEditor& SampleEditor::GetInstance()
{
    static SampleEditor editor;
    return editor;
}

bool SampleEditor::IsModified(const SampleRef&) const
{
    return false;
}

bool SampleEditor::SaveModifiedSample(SampleRef&, Path&)
{
    return false;
}

} // namespace qel
