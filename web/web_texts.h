// The family's texts, as the page takes them: the programs' own, from messages/.
#pragma once

#include "messages/texts.h"
