#pragma once
// Brazilian bank payment slips (boletos, FEBRABAN layout): check digits, the
// due-date factor, the 44-digit barcode, the 47-digit typeable line and the
// 25-digit free field of the banks we print for; and the check of the
// taxpayer numbers CPF and CNPJ.
//
// Digit groups are the numbers of their values zero-filled to their widths;
// a text made only of digits (blanks around it allowed) counts as its number.

#include <cstdint>

#include "base/tovvar.h"

// Modulo 10 with weights 2, 1, 2, … from the last digit; a value that is not
// a text is taken as its 32-bit integer. One-digit text.
CTovVar CheckDigitMod10(const CTovVar& value);
// Modulo 11 with weights 2 … 9 from the last digit, added to start; 0 for the
// remainders 0 and 1. VAR_INT32.
CTovVar CheckDigitMod11(CTovVar value, int32_t start);
// General check digit of a barcode (position 5 left out); never "0".
CTovVar BarcodeCheckDigit(const CTovVar& barcode);
// Four digits: 1000 + the days since 2000-07-03, restarting at 1000 every
// 9000 days as the banks do. A text is returned as it is (a factor already
// computed); the empty date, and anything that is no date, gives "0000".
CTovVar DueDateFactor(const CTovVar& due);

// The 44 digits of the barcode; the free field is trimmed and filled on the
// right with "0" to 25 digits. An amount outside 0 … 99.999.999,99 is
// refused with a message and gives the empty text.
CTovVar BoletoBarcode(const CTovVar& bank, const CTovVar& currency, const CTovVar& due, const CTovVar& amount,
                      const CTovVar& freeField);
// The typeable line of the same barcode: «BBBMF.FFFFD FFFFF.FFFFFD FFFFF.FFFFFD D FFFFVVVVVVVVVV».
CTovVar BoletoTypeableLine(const CTovVar& bank, const CTovVar& currency, const CTovVar& due,
                           const CTovVar& amount, const CTovVar& freeField);

// Free fields of 25 digits.
CTovVar BoletoFieldBancoob(const CTovVar& carteira, const CTovVar& cooperativa, const CTovVar& cliente,
                           const CTovVar& modalidade, const CTovVar& nossoNumero, const CTovVar& parcela);
CTovVar BoletoFieldBancoBrasil(const CTovVar& nossoNumero, const CTovVar& agencia, const CTovVar& conta,
                               const CTovVar& carteira);
CTovVar BoletoFieldConvenioBB(const CTovVar& p1, const CTovVar& p2, const CTovVar& p3, const CTovVar& p4);
CTovVar BoletoFieldSicredi(const CTovVar& nossoNumero, const CTovVar& cooperativa, const CTovVar& posto,
                           const CTovVar& beneficiario);
CTovVar BoletoFieldItau(const CTovVar& nossoNumero, const CTovVar& agencia, const CTovVar& conta,
                        const CTovVar& carteira);
CTovVar BoletoFieldItauConvenio(const CTovVar& nossoNumero, const CTovVar& seuNumero, const CTovVar& cliente,
                                const CTovVar& carteira);

// CPF (11) and CNPJ (14) of a text, blanks around it allowed. Every byte counts
// as its code minus "0", so the letters of the alphanumeric CNPJ weigh 17
// ("A") and up; callers strip dots, dashes and slashes first.
bool CheckCpf(const CTovVar& value);
bool CheckCnpj(const CTovVar& value);
