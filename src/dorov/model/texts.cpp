// The interface texts as code page 866 bytes, each with its reading beside it.
#include "dorov/model/scenario.h"

namespace dorov {

const UiTexts& TextsFor(Language language) {
  static const UiTexts russian{
      // Ландшафты:
      "\x8B\xA0\xAD\xA4\xE8\xA0\xE4\xE2\xEB:",
      // Год:
      "\x83\xAE\xA4:",
      // Этносы:
      "\x9D\xE2\xAD\xAE\xE1\xEB:",
      // Города:
      "\x83\xAE\xE0\xAE\xA4\xA0:",
      // Инициализация карты ландшафтов...
      "\x88\xAD\xA8\xE6\xA8\xA0\xAB\xA8\xA7\xA0\xE6\xA8\xEF \xAA\xA0\xE0\xE2\xEB "
      "\xAB\xA0\xAD\xA4\xE8\xA0\xE4\xE2\xAE\xA2...",
      // Динамика этногенеза...
      "\x84\xA8\xAD\xA0\xAC\xA8\xAA\xA0 \xED\xE2\xAD\xAE\xA3\xA5\xAD\xA5\xA7\xA0...",
      // Пассионарное напряжение
      "\x8F\xA0\xE1\xE1\xA8\xAE\xAD\xA0\xE0\xAD\xAE\xA5 \xAD\xA0\xAF\xE0\xEF\xA6\xA5\xAD\xA8\xA5",
      // квадрат
      "\xAA\xA2\xA0\xA4\xE0\xA0\xE2",
      // быстрый метод
      "\xA1\xEB\xE1\xE2\xE0\xEB\xA9 \xAC\xA5\xE2\xAE\xA4",
      // точный метод
      "\xE2\xAE\xE7\xAD\xEB\xA9 \xAC\xA5\xE2\xAE\xA4",
      // Нажмите любую клавишу
      "\x8D\xA0\xA6\xAC\xA8\xE2\xA5 \xAB\xEE\xA1\xE3\xEE \xAA\xAB\xA0\xA2\xA8\xE8\xE3",
      // Инициализация карты коммуникаций...
      "\x88\xAD\xA8\xE6\xA8\xA0\xAB\xA8\xA7\xA0\xE6\xA8\xEF \xAA\xA0\xE0\xE2\xEB "
      "\xAA\xAE\xAC\xAC\xE3\xAD\xA8\xAA\xA0\xE6\xA8\xA9...",
      // Тамберло
      "\x92\xA0\xAC\xA1\xA5\xE0\xAB\xAE",
      // Квисване
      "\x8A\xA2\xA8\xE1\xA2\xA0\xAD\xA5",
      // Дорвальт, 2000
      "\x84\xAE\xE0\xA2\xA0\xAB\xEC\xE2, 2000",
  };
  static const UiTexts english{
      "Landscapes:",
      "Year:",
      "Ethnoses:",
      "Cities:",
      "Lanscape map initialization...",
      "Ethnogeneses dynamic...",
      "Drive energy tension",
      "square",
      "quick method",
      "precise method",
      "Press any key.",
      "Communication map initialization...",
      "Tamberlo",
      "Quisvane",
      "Dorvalt, 2000",
  };
  return language == Language::Russian ? russian : english;
}

}  // namespace dorov
