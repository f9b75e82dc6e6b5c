// The script interpreter: a C interpreter for game scripts. The engine and
// the binding include this header only.
#pragma once

#include "script/address_space.h"
#include "script/code.h"
#include "script/conditional.h"
#include "script/diagnostics.h"
#include "script/function_types.h"
#include "script/handles.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/opcodes.h"
#include "script/preprocessor.h"
#include "script/symbols.h"
#include "script/tokens.h"
#include "script/value.h"
