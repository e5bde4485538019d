// The host's base layer in one include.
#pragma once
#include "KRNBaseUnknown.h"
#include "KRNError.h"
#include "KRNList.h"
#include "KRNTypes.h"
#include "KRNUnicodeString.h"
#include "KRNVar.h"
