// MiniMallSource: a source of message records that a list model merges.
// The smallest base is declared once, beside the smallest list model; the
// model side includes it from here so that both see one class.
#pragma once

#include "mail/app/list/message_mini_mall.h"
