#include "foundation/XmlDeepClone.h"

namespace qel
{

tinyxml2::XMLNode* XmlDeepClone(const tinyxml2::XMLNode* source, tinyxml2::XMLDocument* target)
{
    if (source == nullptr || target == nullptr)
        return nullptr;
    tinyxml2::XMLNode* copy = source->ShallowClone(target);
    if (copy != nullptr)
        XmlDeepCloneChildren(source, copy, target);
    return copy;
}

void XmlDeepCloneChildren(const tinyxml2::XMLNode* source, tinyxml2::XMLNode* copy, tinyxml2::XMLDocument* target)
{
    // Recursion depth is that of the source tree; tinyxml2 limits the depth of parsed documents.
    for (const tinyxml2::XMLNode* child = source->FirstChild(); child != nullptr; child = child->NextSibling())
    {
        tinyxml2::XMLNode* childCopy = child->ShallowClone(target);
        if (childCopy == nullptr)
            continue;
        copy->InsertEndChild(childCopy);
        XmlDeepCloneChildren(child, childCopy, target);
    }
}

} // namespace qel
