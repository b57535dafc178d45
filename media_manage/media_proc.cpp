/*
 * The status dump: the version data, the PTS clock rate and what each VPU
 * channel is bound to, written into the status file's sequence.
 */
#include "media_manage/media_manage.h"
#include "media_revision.h" /* MEDIA_DRIVER_REVISION, made by the build */
#include <linux/seq_file.h>

#define MEDIA_CHIP_MODEL "KX5300"
#define MEDIA_RULE "-----------------------------------------------\n"

static void media_proc_chan(struct seq_file *m, u32 n)
{
	media_bind_param param = { MEDIA_CHAN_BASE + n, 0 };

	if (!READ_ONCE(media_handle.src_ops[n])) {
		seq_printf(m, "VPU CHAN %d NOT CREAT\n", n);
		return;
	}
	/* A channel whose query fails gets no line. */
	if (media_getbind(&param))
		return;
	if (!param.dst)
		seq_printf(m, "VPU CHAN %d NOT BIND\n", n);
	else if (param.dst == MEDIA_DST_VOU)
		seq_printf(m, "VPU CHAN %d BIND WITH VOU\n", n);
	else if (param.dst - MEDIA_CHAN_BASE < MEDIA_ENC_CHAN_NUM)
		/* The size printed is the source's, not the encoder's. */
		seq_printf(m,
			   "VPU CHAN %d BIND WITH ENC CHAN %d [PIC WIDTH:%d "
			   "HEIGHT:%d]\n",
			   n, param.dst - MEDIA_CHAN_BASE,
			   READ_ONCE(media_handle.src_size[n].width),
			   READ_ONCE(media_handle.src_size[n].height));
}

void media_proc(struct seq_file *m)
{
	seq_printf(m, MEDIA_RULE);
	seq_printf(m, "HARDWARE VERSION : %s\n", MEDIA_CHIP_MODEL);
	seq_printf(m, "DRIVER   VERSION : %s\n", MEDIA_DRIVER_REVISION);
	seq_printf(m, "THIS VERSION BUILD ON %x\n", _GetDateFromCompiler());
	seq_printf(m, "Quillmere Co., Ltd.\n");
	seq_printf(m, MEDIA_RULE);
	seq_printf(m, "PTS RATE: %d HZ\n\n", media_glb.pts_rate);
	for (u32 n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		media_proc_chan(m, n);
	seq_printf(m, MEDIA_RULE);
}
