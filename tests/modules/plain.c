/* A shared object that is no module: it has no module_init. */
int plain_function(int x);
int plain_function(int x)
{
	return x + 1;
}
