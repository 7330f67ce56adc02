// qfs2pack: packs a folder tree into a version-2 soundbank container.
//
//   qfs2pack [options] <folder> <container>
//
//   --cipher-mode N       0 stores files plain (default), 1 with the container's name cipher,
//                         2 with the content cipher below
//   --content-cipher NAME "blowfish", "light" or "stream" (cipher mode 2)
//   --content-key-file F  the content key, read from a file (cipher mode 2); the key is not
//                         stored in the container, the application supplies it when mounting
//   --plain-names         store names without the name cipher
//   --format-version N    3 (default) or 2
//
// A ".__manifest__." file at the folder's root becomes the container's manifest (stored plain).

#include "vfs/QelFS2Builder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{

int Usage()
{
    std::cerr << "usage: qfs2pack [--cipher-mode 0|1|2] [--content-cipher NAME --content-key-file FILE]\n"
                 "                [--plain-names] [--format-version 2|3] <folder> <container>\n";
    return 2;
}

juce::File Resolve(const std::string& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(text));
}

bool ParseInt(const std::string& text, int& value)
{
    try
    {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    qel::fs2::Builder::Options options;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--cipher-mode" && hasValue)
        {
            if (!ParseInt(argv[++i], options.cipherMode))
                return Usage();
        }
        else if (argument == "--content-cipher" && hasValue)
            options.contentCipherName = argv[++i];
        else if (argument == "--content-key-file" && hasValue)
        {
            const auto keyFile = Resolve(argv[++i]);
            if (!keyFile.existsAsFile())
            {
                std::cerr << "qfs2pack: no key file " << keyFile.getFullPathName() << "\n";
                return 1;
            }
            options.contentKey = keyFile.loadFileAsString().trimEnd().toStdString();
        }
        else if (argument == "--plain-names")
            options.namesEnciphered = false;
        else if (argument == "--format-version" && hasValue)
        {
            if (!ParseInt(argv[++i], options.version))
                return Usage();
        }
        else if (!argument.empty() && argument[0] == '-')
            return Usage();
        else
            positional.push_back(argument);
    }
    if (positional.size() != 2)
        return Usage();

    std::string error;
    if (!qel::fs2::Builder::Build(Resolve(positional[0]), Resolve(positional[1]), options, error))
    {
        std::cerr << "qfs2pack: " << error << "\n";
        return 1;
    }
    return EXIT_SUCCESS;
}
