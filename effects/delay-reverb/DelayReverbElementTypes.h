#pragma once

namespace qel
{

class ElementFactory;

/** Hands the delay and reverb effects to the factory. Start-up, message thread. */
void RegisterDelayReverbElementTypes(ElementFactory& factory);

} // namespace qel
