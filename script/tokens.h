// The token codes the lexer hands to the parsers.
//
// A character that is a token of its own is its own code (for a byte of 0x80
// or above, its unsigned value); every other token has a code from 300 up.
// The single-character forms of the operators that have longer forms built
// on '<', '>', '|', '^', '&', '!' and '=' carry codes of their own; '+', '-',
// '*', '/', '%' and the rest stay characters. An ellipsis is three '.'
// tokens.
#pragma once

#include <cstdint>

// The end of input.
inline constexpr int32_t kTokenEndOfInput = 0;

// Keywords.
inline constexpr int32_t kTokenAuto = 300;
inline constexpr int32_t kTokenBreak = 301;
inline constexpr int32_t kTokenCase = 302;
inline constexpr int32_t kTokenChar = 303;
inline constexpr int32_t kTokenConst = 304;
inline constexpr int32_t kTokenContinue = 305;
inline constexpr int32_t kTokenDefault = 306;
inline constexpr int32_t kTokenDo = 307;
inline constexpr int32_t kTokenDouble = 308;
inline constexpr int32_t kTokenLongjmp = 309;  // __longjmp
inline constexpr int32_t kTokenSetjmp = 310;   // __setjmp
inline constexpr int32_t kTokenElse = 311;
inline constexpr int32_t kTokenEnum = 312;
inline constexpr int32_t kTokenExtern = 313;
inline constexpr int32_t kTokenFloat = 314;
inline constexpr int32_t kTokenFor = 315;
inline constexpr int32_t kTokenGoto = 316;
inline constexpr int32_t kTokenIf = 318;
inline constexpr int32_t kTokenInt = 319;
inline constexpr int32_t kTokenLong = 320;
inline constexpr int32_t kTokenRegister = 321;
inline constexpr int32_t kTokenReturn = 322;
inline constexpr int32_t kTokenSafe = 323;
inline constexpr int32_t kTokenShort = 324;
inline constexpr int32_t kTokenSigned = 325;
inline constexpr int32_t kTokenSizeof = 326;
inline constexpr int32_t kTokenStatic = 327;
inline constexpr int32_t kTokenStruct = 328;
inline constexpr int32_t kTokenSwitch = 329;
inline constexpr int32_t kTokenTypedef = 330;
inline constexpr int32_t kTokenUnion = 331;
inline constexpr int32_t kTokenUnsigned = 332;
inline constexpr int32_t kTokenUnsafe = 333;
inline constexpr int32_t kTokenVoid = 334;
inline constexpr int32_t kTokenVolatile = 335;
inline constexpr int32_t kTokenWhile = 336;

// Constants. Integers and characters carry their 32-bit value in the first
// word of the token's value, a double the 8-byte double, a string literal a
// SafePointer to its NUL-terminated text.
inline constexpr int32_t kTokenStringConstant = 353;
inline constexpr int32_t kTokenCharConstant = 354;
inline constexpr int32_t kTokenIntConstant = 358;
inline constexpr int32_t kTokenUnsignedConstant = 359;
inline constexpr int32_t kTokenLongConstant = 360;
inline constexpr int32_t kTokenUnsignedLongConstant = 361;
inline constexpr int32_t kTokenDoubleConstant = 362;

// Names; the token's symbol is the name's Symbol.
inline constexpr int32_t kTokenIdentifier = 364;
inline constexpr int32_t kTokenTypedefName = 365;

// Operators.
inline constexpr int32_t kTokenIncrement = 367;     // ++
inline constexpr int32_t kTokenDecrement = 368;     // --
inline constexpr int32_t kTokenArrow = 369;         // ->
inline constexpr int32_t kTokenShiftLeft = 370;     // <<
inline constexpr int32_t kTokenShiftRight = 371;    // >>
inline constexpr int32_t kTokenLess = 374;          // <
inline constexpr int32_t kTokenLessEqual = 375;     // <=
inline constexpr int32_t kTokenEqual = 376;         // ==
inline constexpr int32_t kTokenNotEqual = 377;      // !=
inline constexpr int32_t kTokenGreater = 378;       // >
inline constexpr int32_t kTokenGreaterEqual = 379;  // >=
inline constexpr int32_t kTokenLogicalOr = 380;     // ||
inline constexpr int32_t kTokenBitOr = 381;         // |
inline constexpr int32_t kTokenBitXor = 382;        // ^
inline constexpr int32_t kTokenLogicalAnd = 383;    // &&
inline constexpr int32_t kTokenBitAnd = 384;        // &
inline constexpr int32_t kTokenNot = 386;           // !
inline constexpr int32_t kTokenAssign = 388;        // =

// Compound assignments.
inline constexpr int32_t kTokenAddAssign = 389;         // +=
inline constexpr int32_t kTokenSubtractAssign = 390;    // -=
inline constexpr int32_t kTokenMultiplyAssign = 391;    // *=
inline constexpr int32_t kTokenDivideAssign = 392;      // /=
inline constexpr int32_t kTokenRemainderAssign = 393;   // %=
inline constexpr int32_t kTokenShiftRightAssign = 394;  // >>=
inline constexpr int32_t kTokenShiftLeftAssign = 395;   // <<=
inline constexpr int32_t kTokenBitAndAssign = 396;      // &=
inline constexpr int32_t kTokenBitOrAssign = 397;       // |=
inline constexpr int32_t kTokenBitXorAssign = 398;      // ^=

// The at sign of a host-bound declaration, "type name @ address;": a
// character token like any other, followed by the address as a decimal
// constant (unsigned long above 0x7FFFFFFF, every bit of the 32 kept).
inline constexpr int32_t kTokenAt = '@';
