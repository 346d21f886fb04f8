import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Virtual Machine" description="Details, snapshots and devices of one VM" />);
