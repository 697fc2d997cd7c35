#include "media/WriteBackText.h"

#include "platform/LocalizedStrings.h"

std::string WriteBackFailureText(const std::string& file, int hostError, bool damaged)
{
    return Format(LocalizedFormat(damaged ? "DiskFileDamaged" : "DiskFileNotSaved"), file,
                  LocalizedFileErrorText(hostError));
}
