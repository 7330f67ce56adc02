#pragma once

namespace qel
{

/** Installs the sample readers of this subsystem as the volumes' sample-reader factories
    (VolumeHooks): SampleReader::Create for single files and MultiFileSampleReader for names that
    begin with "*". Programs call it once at start-up, before the first sample is opened through a
    path. Calling it again changes nothing.

    Thread safety: any thread.
*/
void InstallSampleReaderHooks();

} // namespace qel
