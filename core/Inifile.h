#pragma once
// Settings, target list, memory image and firmware loaders.
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/IniTargets.h"
