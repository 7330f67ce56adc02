#pragma once

namespace qel
{

class ElementFactory;

/** Hands the drive and distortion effects to the factory. Start-up, message thread. */
void RegisterDriveElementTypes(ElementFactory& factory);

} // namespace qel
