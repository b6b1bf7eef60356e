// Entry of the loadable mechanism library: the host looks up modl_reg after loading the library
// and calls it once; it registers the three mechanisms.
extern "C" {
void _gabaplast_reg();
void _glutplast_reg();
void _qifcell_reg();

__attribute__((visibility("default"))) void modl_reg()
{
    _gabaplast_reg();
    _glutplast_reg();
    _qifcell_reg();
}
}
