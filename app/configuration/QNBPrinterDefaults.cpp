#include "app/configuration/QNBPrinterDefaults.h"

QNBDeviceOptions EpsonFX80DefaultOptions()
{
    return {{"HexMode", false}, {"8thBit", false}, {"PageLength", 11}, {"Switches1", 224}, {"Switches2", 3}};
}

QNBDeviceOptions ImageWriterIIDefaultOptions()
{
    return {{"8thBit", true}, {"PageLength", 11}, {"IWII_HexMode", false},
            {"IWII_Switches1", 32}, {"IWII_Switches2", 3}};
}
