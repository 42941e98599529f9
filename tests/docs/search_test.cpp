#include "docset.h"
