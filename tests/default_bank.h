// The crossover's default bank, the page's: edges at 300 Hz and 2000 Hz, tied, 901, 701 and
// 301 taps, no band delays. For the tests that build banks around it.
#ifndef TESSIVANE_TESTS_DEFAULT_BANK_H
#define TESSIVANE_TESTS_DEFAULT_BANK_H

#include "settings/bank_parameters.h"

namespace tessivane {

inline BankSettings default_bank()
{
    BankSettings bank;
    bank.taps = {901, 701, 301};
    bank.delays = {0, 0, 0};
    bank.cross_low = bank.cross_mid_low = 300.0;
    bank.cross_high = bank.cross_mid_high = 2000.0;
    bank.adjust = 1;
    return bank;
}

}  // namespace tessivane

#endif
