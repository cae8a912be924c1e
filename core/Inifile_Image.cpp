#include "core/IniImage.h"

uint8_t ImageBuf[ImageSize];
uint8_t ReadBuf[ImageSize];
uint32_t ReadBase = 0;
int32_t LoadedBytes = 0;
