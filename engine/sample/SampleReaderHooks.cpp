#include "engine/sample/SampleReaderHooks.h"

#include "engine/sample/MultiFileSampleReader.h"
#include "engine/sample/SampleReader.h"
#include "vfs/VolumeHooks.h"

namespace qel
{

void InstallSampleReaderHooks()
{
    VolumeHooks::SetSampleReaderFactory([](const String& name, std::unique_ptr<InputStream> stream) -> SampleReader* {
        // Create takes the stream and deletes it when it answers null; it raises nothing.
        return SampleReader::Create(name, stream.release(), 0, true);
    });
    VolumeHooks::SetMultiFileSampleReaderFactory([](const String& name, const std::vector<Path>& parts) -> SampleReader* {
        return new MultiFileSampleReader(name, parts, true);
    });
}

} // namespace qel
