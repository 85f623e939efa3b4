/*
 * Measures a delay in two steps. stacchi reduces a luma series to its crossings of the middle
 * level, each with a timecode and a direction; confronta_stacchi pairs every input cut with the
 * nearest reference cut of the same direction and looks for one offset that most pairs share. A
 * result of -1 comes with the reason in `nota`.
 */
#include "devices/ritardi.h"

#include <algorithm>
#include <cstdlib>

std::vector<Stacco> stacchi(const std::vector<std::pair<int32_t, float>>& serie) {
    std::vector<Stacco> fuori;
    if (serie.size() < 50) return fuori;
    float minimo = serie[0].second, massimo = serie[0].second;
    for (const auto& c : serie) {
        minimo = std::min(minimo, c.second);
        massimo = std::max(massimo, c.second);
    }
    // Without a real swing the middle level lies inside the noise, and each ripple would count as
    // a cut.
    if (massimo - minimo < 20) return fuori;
    const float mezzo = (minimo + massimo) * 0.5f;
    bool sopra = serie[0].second > mezzo;
    bool registrato = false;
    size_t ultimo_attraversamento = 0;
    for (size_t i = 1; i < serie.size(); ++i) {
        const bool ora = serie[i].second > mezzo;
        if (ora == sopra) continue;
        // The first crossing is kept wherever it falls, since there is no earlier one to measure
        // from.
        if (!registrato || i - ultimo_attraversamento > 3) {
            fuori.push_back({serie[i].first, ora});
            registrato = true;
        }
        // Rejected crossings move this position too, so a burst of flicker stays suppressed until
        // it pauses. Crossings at samples 10, 12, 14 and 20 leave cuts at 10 and 20.
        ultimo_attraversamento = i;
        sopra = ora;
    }
    return fuori;
}

int confronta_stacchi(const std::vector<Stacco>& riferimento, const std::vector<Stacco>& ingresso,
                      int64_t fotogrammi_giorno, std::string& nota, int ritardo_riferimento) {
    if (ingresso.empty()) {
        nota = "no cuts seen: the input receives neither the program nor the clean feed";
        return -1;
    }
    const int64_t d_giorno = fotogrammi_giorno;
    std::vector<int64_t> corrispondenze;
    for (const Stacco& s : ingresso) {
        bool trovato = false;
        int64_t migliore = 0;
        for (const Stacco& r : riferimento) {
            if (r.sale != s.sale) continue;
            // Brings the difference into half a day either side of zero. With 2160000 frames a
            // day, an input cut at 2 and a reference cut at 2159998 differ by -2159996, which
            // becomes 4.
            int64_t d = (static_cast<int64_t>(s.tc) - r.tc) % d_giorno;
            if (d < 0) d += d_giorno;
            if (d > d_giorno / 2) d -= d_giorno;
            if (!trovato || std::llabs(d) < std::llabs(migliore)) migliore = d;
            trovato = true;
        }
        // A nearest cut more than 12 frames away is taken as a different cut and gives no pair.
        if (trovato && std::llabs(migliore) <= 12) corrispondenze.push_back(migliore);
    }
    const size_t n = corrispondenze.size();
    if (n < 4) {
        nota = "only " + std::to_string(n) + " cuts in common with the reference";
        return -1;
    }
    std::sort(corrispondenze.begin(), corrispondenze.end());
    // The median is an offset that really occurred, and a few wrong pairs do not shift it as they
    // would a mean.
    const int64_t g = corrispondenze[n / 2];
    const size_t h = static_cast<size_t>(std::count(corrispondenze.begin(), corrispondenze.end(), g));
    // At least three quarters of the pairs must agree exactly with the median: 6 of 8 pass, 5 of 8
    // do not.
    if (h * 4 >= n * 3) {
        const int64_t r = ritardo_riferimento;
        const int64_t totale = g + r;
        // An input may be ahead of a reference that is itself late: g = -1 with a stored delay of
        // 3 gives 2 frames. With a stored delay of 0 the same g is refused.
        if (totale >= 0) {
            nota = std::to_string(h) + " of " + std::to_string(n) + " cuts at " + std::to_string(totale) + " frames";
            if (r != 0)
                nota += " (" + std::to_string(g) + " behind the reference, which is " + std::to_string(r) +
                        " frames late)";
            return static_cast<int>(totale);
        }
        if (r == 0)
            nota = "the input is " + std::to_string(-g) + " frames ahead of the reference: the reference is not valid";
        else
            nota = "the input is " + std::to_string(-g) + " frames ahead of the reference, which is only " +
                   std::to_string(r) + " frames late: the reference's stored delay is not valid";
        return -1;
    }
    nota = "inconsistent cuts: " + std::to_string(h) + " of " + std::to_string(n) + " at " + std::to_string(g);
    return -1;
}
