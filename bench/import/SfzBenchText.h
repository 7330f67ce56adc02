#pragma once

#include <string>

namespace qel::bench
{

/** An SFZ text of count regions over every key and eight velocity layers, in groups of 64; region
    i plays sample "s<i mod samples>.wav" below Samples/, or no sample when samples is 0. */
inline std::string SfzRegionsText(int count, int samples)
{
    std::string text = "<control> default_path=Samples/\n<global> ampeg_release=0.3\n";
    for (int i = 0; i < count; ++i)
    {
        if (i % 64 == 0)
            text += "<group> name=Group " + std::to_string(i / 64) + "\n";
        const int key = i % 128;
        const int layer = (i / 128) % 8;
        text += "<region>";
        if (samples > 0)
            text += " sample=s" + std::to_string(i % samples) + ".wav";
        text += " key=" + std::to_string(key) + " lovel=" + std::to_string(layer * 16 + 1) +
                " hivel=" + std::to_string(layer * 16 + 16) + " volume=-3 tune=" + std::to_string(i % 7) + "\n";
    }
    return text;
}

} // namespace qel::bench
